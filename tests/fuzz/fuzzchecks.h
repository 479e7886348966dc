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
// over. Two chunks stand for the user's buttons: "~D" dials 5550123, "~H" hangs up.
inline constexpr char kChunkSeparator[] = "\n~~\n";
std::string checkModemLine(QByteArrayView input);

// The bytes as a port settings text, read as Latin-1, as UTF-8 and as UTF-16.
std::string checkPortSettings(QByteArrayView input);

// The bytes as the text of "Lineko.INI": loaded, then edited in three ways.
std::string checkIniFile(QByteArrayView input);

// The bytes as a caller ID message (SDMF or MDMF), as its hex line in either
// case, and as a line of the caller report.
std::string checkCallerId(QByteArrayView input);

// The bytes as what an NCID server sends a client, split into reads in every
// way, through the line reader, the feed's reading of it and the client-line
// reader; every call it makes is written out again and read back.
std::string checkNcidLines(QByteArrayView input);

}  // namespace lineko::fuzz
