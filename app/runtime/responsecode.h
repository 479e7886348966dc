#pragma once

#include <QtGlobal>

namespace lineko {

// The request and response codes that a window procedure hands over to the next.
// Nothing in the program acts on them; the window procedures still set and clear
// them in their set-up so that the hand-over stays where it belongs.
struct ProcedureCodes {
    quint8 request = 0;
    quint8 response = 0;
};

inline ProcedureCodes& procedureCodes() {
    thread_local ProcedureCodes codes;
    return codes;
}

}  // namespace lineko
