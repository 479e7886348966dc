#pragma once

#include <QFile>
#include <memory>

namespace lineko {

// LINEKO_TRACE=path: the benchmark's trace. For as long as it lives, each step
// the windows report (ui/steps.h) is appended to that file as one line:
// microseconds on the steady clock, the step, its text. Without the variable
// nothing is written.
class Trace {
public:
    Trace();
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    std::unique_ptr<QFile> file_;
};

}  // namespace lineko
