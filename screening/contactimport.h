#pragma once

#include <QList>
#include <QString>

#include "screening/agenda.h"
#include "screening/vcard.h"

namespace lineko::screening {

struct ImportResult {
    QList<AgendaEntry> added;  // in the file's order, as they went into the book
    int skipped = 0;           // numbers the book already had (or the file had twice)
    int unusable = 0;          // numbers that are no number, or end in "*"
    int brokenCards = 0;       // cards the reader skipped

    friend bool operator==(const ImportResult& a, const ImportResult& b) {
        return a.added == b.added && a.skipped == b.skipped && a.unusable == b.unusable &&
               a.brokenCards == b.brokenCards;
    }
};

// Adds every number of the cards to the book as an entry "Permitir" with the
// card's name, skipping those the book already has an exact entry for (in the
// book's compared form: "955550123" is already there as "+34 955 55 01 23").
// Numbers go in as the card writes them. A number ending in "*" is not made a
// pattern: an address book holds numbers, not ranges.
ImportResult importContacts(Agenda& book, const VCardFile& file);

// "Contactos Importados: N", and on a line of its own how many were left out
// and why, when any were.
QString importSummary(const ImportResult& result);

}  // namespace lineko::screening
