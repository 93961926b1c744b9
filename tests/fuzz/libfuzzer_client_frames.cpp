/*
 * Passes each libFuzzer input to the client-frames check, which aborts on failure.
 */
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run_client_frames_input(data, size);
    return 0;
}
