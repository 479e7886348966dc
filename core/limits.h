#pragma once

namespace lineko {

// The longest telephone number the program keeps: what the number entry takes,
// a caller's number as the status line and the history show it, and a number
// called back (which must fit the entry).
inline constexpr int kNumberLength = 12;

}  // namespace lineko
