#pragma once

// The checks behind the fuzz targets. Each runs one input through the code under
// test and returns what went wrong, or an empty text when every invariant held.
// The libFuzzer entry points abort on a failure; test_fuzz_corpus runs the seed
// corpora and the regression fixtures through the same checks in the ordinary
// build.

#include <QByteArrayView>
#include <QString>
#include <string>

namespace lineko::fuzz {

// What the modem sends, as chunks separated by kChunkSeparator and polled one
// after the other. An empty chunk is a poll that finds nothing; a chunk longer
// than the read buffer arrives over several polls, as the serial layer hands it
// over. Two chunks stand for the user's buttons: "~D" dials 5550123, "~H" hangs up;
// two for time passing: "~T" 8 s (a call's end), "~t" 1 s; and "~L" has every
// later chunk read a line at a time, as a modem that sends a packet a line.
inline constexpr char kChunkSeparator[] = "\n~~\n";
std::string checkModemLine(QByteArrayView input);

// The bytes as a port settings text, read as Latin-1, as UTF-8 and as UTF-16.
std::string checkPortSettings(QByteArrayView input);

// The bytes as the text of "Lineko.INI": loaded, then edited in three ways.
std::string checkIniFile(QByteArrayView input);

// The bytes as a caller ID message (SDMF or MDMF), as its hex line in either
// case, and as a line of the caller report.
std::string checkCallerId(QByteArrayView input);

// The bytes as a vCard file: read, read again with a good card after them, and
// the first number read as the address book compares it.
std::string checkVCard(QByteArrayView input);

// The bytes as what an NCID server sends a client, split into reads in every
// way, through the line reader, the feed's reading of it and the client-line
// reader; every call it makes is written out again and read back.
std::string checkNcidLines(QByteArrayView input);

}  // namespace lineko::fuzz
