// One libFuzzer program per target: KR_FUZZ_TARGET names the function.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kr::fuzz::KR_FUZZ_TARGET(data, size); }
