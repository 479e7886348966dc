#pragma once

#include <QStringView>
#include <QtGlobal>

namespace lineko {

// The runtime's reading of a text as a number:
// - a plain decimal number, blanks around it and one sign allowed, gives its value;
// - blank text gives 0;
// - any other text gives the number formed by its decimal digits in order
//   ("555-0123" gives 5550123, "Yes" gives 0);
// - a value that does not fit in 64 bits gives 0.
qint64 textToNumber(QStringView text);

}  // namespace lineko
