// The live page in headless Chromium, driven by Playwright.
//   node live_page_test.mjs golden SERVER GOLDEN_DIR OUT_DIR
//     golden_screen_server serves ten_line_full_pass as frames; the canvas must be that screen,
//     0 pixels different; then the server stops (the page says it is not live) and comes back
//     on the same port (the page reconnects and is the screen again).
//   node live_page_test.mjs program HEARTMON OUT_DIR
//     heartmon --demo --serve 0 for a few seconds: every frame painted in order, none missed,
//     and byte -> painted p99 within HEARTMON_PAGE_P99_MS (default 50, the goal; the test
//     command allows more: a loaded two-core machine is not a measurement) and the median
//     within HEARTMON_PAGE_P50_MS (when set).
// Exit 0: passed; 1: failed (a PNG of the canvas is left in OUT_DIR); 77: skipped.
import { spawn, execFileSync } from "node:child_process";
import { createInterface } from "node:readline";
import fs from "node:fs";
import path from "node:path";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  console.log("SKIP: playwright-core is not installed (setup.sh installs it in tests/browser)");
  process.exit(77);
}
function findChromium() {
  if (process.env.HEARTMON_CHROMIUM) return process.env.HEARTMON_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
    } catch {}
  }
  return "";
}
const executablePath = findChromium();
if (!executablePath) {
  console.log("SKIP: no chromium on PATH");
  process.exit(77);
}

const [mode, program, ...rest] = process.argv.slice(2);
const outDir = rest[rest.length - 1];
fs.mkdirSync(outDir, { recursive: true });

// Starts a child and resolves with it and the first stdout/stderr line that matches pattern.
function start(command, args, pattern, stream = "stdout") {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child[stream] });
    lines.on("line", (line) => {
      const found = line.match(pattern);
      if (found) resolve({ child, found });
    });
    child.on("exit", (code) => reject(new Error(`${command} ended (${code}) before it served`)));
    child.stderr.on("data", (data) => stream === "stdout" && process.stderr.write(data));
  });
}

const browser = await chromium.launch({
  executablePath,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
let failed = false;
function fail(message) {
  console.log("FAIL: " + message);
  failed = true;
}

async function canvasPixels() {
  return Buffer.from(await page.evaluate(() => {
    const canvas = document.getElementById("screen");
    const data = canvas.getContext("2d").getImageData(0, 0, 640, 350).data;
    return Array.from(data);
  }));
}

async function saveCanvas(name) {
  const file = path.join(outDir, name);
  await page.locator("#screen").screenshot({ path: file });
  console.log("canvas left in " + file);
}

async function expectScreen(expected, frames, label) {
  await page.waitForFunction((n) => window.heartmonPage.painted === n, frames, { timeout: 20000 });
  const rgba = await canvasPixels();
  let differ = 0;
  for (let i = 0, j = 0; i < expected.length; i += 3, j += 4) {
    if (rgba[j] !== expected[i] || rgba[j + 1] !== expected[i + 1] || rgba[j + 2] !== expected[i + 2]) {
      ++differ;
    }
  }
  console.log(`${label}: ${differ} pixels differ`);
  if (differ !== 0) {
    fail(`${label}: ${differ} pixels of the canvas differ from the window's`);
    await saveCanvas("live_page_" + label + ".png");
  }
}

try {
  if (mode === "golden") {
    const goldenDir = rest[0];
    const rgbFile = path.join(outDir, "live_page_golden.rgb");
    const args = [path.join(goldenDir, "ten_line_full_pass.png"), rgbFile];
    const first = await start(program, args, /^PORT (\d+) FRAMES (\d+)/);
    const port = first.found[1];
    const frames = Number(first.found[2]);
    const expected = fs.readFileSync(rgbFile);
    await page.goto(`http://127.0.0.1:${port}/`);
    await expectScreen(expected, frames, "frames");
    // 4:3 on the page, whatever the window.
    const box = await page.locator("#screen").boundingBox();
    if (Math.abs(box.width / box.height - 4 / 3) > 0.01) fail(`canvas shown at ${box.width} x ${box.height}`);
    first.child.stdin.end();
    await page.waitForFunction(() => !window.heartmonPage.live, null, { timeout: 10000 });
    const said = await page.locator("#live").textContent();
    if (!said.startsWith("not live")) fail(`the page says '${said}' with the server gone`);
    await page.evaluate(() => { window.heartmonPage.painted = -1; });
    const again = await start(program, [...args, port], /^PORT (\d+) FRAMES (\d+)/);
    // A late joiner's first frame is the whole screen, numbered as the last one presented.
    await expectScreen(expected, Number(again.found[2]), "reconnected");
    again.child.stdin.end();
  } else if (mode === "program") {
    const seconds = Number(process.env.HEARTMON_PAGE_SECONDS || 8);
    const { child, found } = await start(program, ["--no-config", "--demo", "--serve", "0"],
                                         /127\.0\.0\.1:(\d+)\//, "stderr");
    await page.goto(`http://127.0.0.1:${found[1]}/`);
    await page.waitForFunction(() => window.heartmonPage.live, null, { timeout: 10000 });
    const startFrames = await page.evaluate(() => ({ frames: window.heartmonPage.frames, last: window.heartmonPage.lastFrame }));
    await page.waitForTimeout(seconds * 1000);
    const end = await page.evaluate(() => ({ frames: window.heartmonPage.frames, last: window.heartmonPage.lastFrame, latencies: window.heartmonPage.latenciesMs }));
    child.kill("SIGTERM");
    const got = end.frames - startFrames.frames;
    const sent = end.last - startFrames.last;
    const sorted = end.latencies.slice(1).sort((a, b) => a - b); // the first is the key frame
    const p = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    console.log(`frames: ${got} received of ${sent} presented in ${seconds} s; byte -> painted ms: ` +
                `p50 ${p(0.5).toFixed(2)}, p99 ${p(0.99).toFixed(2)}, max ${sorted[sorted.length - 1].toFixed(2)} ` +
                `(${sorted.length} frames)`);
    if (got !== sent) fail(`${sent - got} frames missed`);
    if (sent < seconds * 20) fail(`only ${sent} frames in ${seconds} s`);
    const bound = Number(process.env.HEARTMON_PAGE_P99_MS || 50);
    if (!(p(0.99) <= bound)) fail(`byte -> painted p99 ${p(0.99).toFixed(2)} ms, over ${bound} ms`);
    const middle = Number(process.env.HEARTMON_PAGE_P50_MS || Infinity);
    if (!(p(0.5) <= middle)) fail(`byte -> painted p50 ${p(0.5).toFixed(2)} ms, over ${middle} ms`);
    if (failed) await saveCanvas("live_page_program.png");
  }
} catch (error) {
  fail(error.message);
  await saveCanvas("live_page_" + mode + ".png").catch(() => {});
} finally {
  await browser.close();
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
