/*
 * GoogleTest finds PrintTo() through the argument's namespace, so a failed comparison of
 * CallEvents shows their fields on one line.
 */
#pragma once

// Readable call events and lines in failure messages.

#include <ostream>

#include "remote/callevent.h"
#include "tests/support/qtprinters.h"

namespace lineko::remote {

inline void PrintTo(const CallEvent& e, std::ostream* os) {
    // Indexed by the enumerator's value: the names must keep the order of CallEvent::Type, and a
    // new type needs one here.
    static const char* const types[] = {"Ring", "CallerId", "Blocked", "Ended"};
    static const char* const reasons[] = {"None", "Private", "Unavailable"};
    *os << '{' << types[int(e.type)] << " number=" << lineko::testing::escaped(e.number)
        << " name=" << lineko::testing::escaped(e.name) << " reason=" << reasons[int(e.reason)]
        << " rings=" << e.rings << " time=" << qPrintable(e.time.toString(Qt::ISODateWithMs))
        << (e.fromFeed ? " feed" : "") << '}';
}

}  // namespace lineko::remote
