// The libFuzzer entry point of one target; LINEKO_FUZZ_TARGET names its check.

#include <QByteArrayView>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzzchecks.h"

namespace {

// The preprocessor makes the choice, so each build of this file calls a single check; an undefined
// macro counts as 0 and stops at the #error.
std::string check(QByteArrayView input) {
    using namespace lineko::fuzz;
#if LINEKO_FUZZ_TARGET == 1
    return checkModemLine(input);
#elif LINEKO_FUZZ_TARGET == 2
    return checkPortSettings(input);
#elif LINEKO_FUZZ_TARGET == 3
    return checkIniFile(input);
#elif LINEKO_FUZZ_TARGET == 4
    return checkCallerId(input);
#elif LINEKO_FUZZ_TARGET == 5
    return checkVCard(input);
#elif LINEKO_FUZZ_TARGET == 6
    return checkNcidLines(input);
#else
#error "LINEKO_FUZZ_TARGET must be 1 to 6"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string failure = check(QByteArrayView(data, qsizetype(size)));
    if (!failure.empty()) {
        // libFuzzer takes the abort as a crash and keeps the input that led to it; the message
        // goes out first because abort() does not return.
        std::fprintf(stderr, "\n*** invariant broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
