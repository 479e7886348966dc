#pragma once

#include <algorithm>

namespace lineko::remote {

// The pause before the next try to reach a server that is away: the first one
// short, each following one twice as long, up to a ceiling.
class GrowingPause {
public:
    explicit GrowingPause(int firstMs = 1000, int maxMs = 60000) : first_(firstMs), max_(maxMs) {}

    // The pause to wait now; the next call gives a longer one.
    int next() {
        const int pause = next_ == 0 ? first_ : next_;
        next_ = std::min(max_, pause > max_ / 2 ? max_ : pause * 2);
        return std::min(pause, max_);
    }
    // The server answered: the next pause is the first one again.
    void reset() { next_ = 0; }

private:
    int first_;
    int max_;
    int next_ = 0;
};

}  // namespace lineko::remote
