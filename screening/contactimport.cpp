/*
 * Offers each number of each card to the book and sorts the outcome into the list of added entries
 * or one of the counters, which the summary then puts into words. The book changes as the loop
 * runs, so a number repeated within the file meets its own first copy.
 */
#include "screening/contactimport.h"

#include <QStringList>

namespace lineko::screening {

ImportResult importContacts(Agenda& book, const VCardFile& file) {
    ImportResult result;
    result.brokenCards = file.brokenCards;
    for (const VCardContact& contact : file.contacts) {
        for (const QString& number : contact.numbers) {
            // Checked before addIfNew(), which would take "900*" as a valid pattern and allow a
            // whole range.
            if (isPattern(number)) {
                ++result.unusable;
                continue;
            }
            const AgendaEntry entry{number, contact.name, EntryAction::Allow};
            switch (book.addIfNew(entry)) {
                case Agenda::AddResult::AlreadyThere:
                    ++result.skipped;
                    continue;
                case Agenda::AddResult::NoNumber:
                    ++result.unusable;
                    continue;
                case Agenda::AddResult::Added:
                    // Leaves only the switch, so the entry reaches the append below; the other
                    // cases go on to the next number.
                    break;
            }
            result.added.append(entry);
        }
    }
    return result;
}

QString importSummary(const ImportResult& result) {
    // Counts entries, not cards: a card with two new numbers adds 2.
    QString text = QStringLiteral("Contactos Importados: %1").arg(result.added.size());
    QStringList left;
    if (result.skipped > 0)
        left.append(result.skipped == 1
                        ? QStringLiteral("1 ya estaba en la Agenda")
                        : QStringLiteral("%1 ya estaban en la Agenda").arg(result.skipped));
    if (result.unusable > 0)
        left.append(result.unusable == 1
                        ? QStringLiteral("1 no es un número")
                        : QStringLiteral("%1 no son números").arg(result.unusable));
    if (result.brokenCards > 0)
        left.append(result.brokenCards == 1
                        ? QStringLiteral("1 contacto dañado")
                        : QStringLiteral("%1 contactos dañados").arg(result.brokenCards));
    if (!left.isEmpty()) text += u'\n' + QStringLiteral("Omitidos: ") + left.join(u", ") + u'.';
    return text;
}

}  // namespace lineko::screening
