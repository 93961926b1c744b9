// A real ECG (MIT-BIH record 100, see data/README.md) replayed through the monitor as sensor
// bytes at 960 samples/s; every full line's change count and shown rate against the reference.
#include "real_ecg.h"

using namespace real_ecg;

TEST(RealEcg, TenLineModeCountsEveryFullLine) {
    const std::string json = read_file(data_dir + recording + ".expected.json");
    const std::vector<Expected> expected = read_expected(json, "lines");
    ASSERT_EQ(expected.size(), 38u);

    EcgRun run;
    while (run.bytes_left()) {
        ASSERT_EQ(run_ten_line_pass(run.state, run.services), ModeChange::None);
    }
    compare(run.shown, expected);
}

TEST(RealEcg, OneLineModeCountsEverySweep) {
    const std::string json = read_file(data_dir + recording + ".expected.json");
    const std::vector<Expected> expected = read_expected(json, "one_line_sweeps");
    ASSERT_EQ(expected.size(), 38u);

    EcgRun run;
    enter_one_line_mode(run.state, run.services);
    run.shown.clear(); // the " 0   " shown on entering
    while (run.bytes_left()) {
        ASSERT_EQ(run_one_line_sweep(run.state, run.services), ModeChange::None);
    }
    compare(run.shown, expected);
}
