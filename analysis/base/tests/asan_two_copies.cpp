// For test programs that have both analysis libraries in one process. Each
// library carries its own copy of the base library's exported globals, and
// when both are linked (or loaded globally) the first definition serves
// both: AddressSanitizer then sees the one global registered twice and calls
// it an ODR violation. That is the intended layout, so this program turns
// the check off; every other AddressSanitizer check stays on.

extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "detect_odr_violation=0";
}
