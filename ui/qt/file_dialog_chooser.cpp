/*
 * Asks the user for a file through Qt's dialog, translating the loaders' filter text on the way.
 * FilterPieces splits the filter, and both the title and the Qt filter are built from its pieces.
 * ChooseFile passes them to the dialog and remembers the directory for the next call.
 */
#include "ui/qt/file_dialog_chooser.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace {

// The description and pattern pairs of a filter, without the empty piece after the last '|'.
QStringList FilterPieces(const char* filter) {
    QStringList pieces = QString::fromUtf8(filter).split(QLatin1Char('|'));
    // An empty filter splits into one empty piece, so it ends as an empty list, which the callers
    // handle.
    while (!pieces.isEmpty() && pieces.back().isEmpty()) {
        pieces.removeLast();
    }
    return pieces;
}

}  // namespace

QString QtFileFilter(const char* filter) {
    const QStringList pieces = FilterPieces(filter);
    QStringList entries;
    // The bound i + 1 leaves out a last description that has no patterns.
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        const QString& description = pieces[i];
        // Qt separates patterns by spaces: "*.hex;*.varnel" becomes "*.hex *.varnel".
        const QString patterns = QString(pieces[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        // The toolkit reads the patterns from the parentheses; add them when the text has none.
        entries << (description.contains(QLatin1Char('('))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    entries << QStringLiteral("All files (*)");
    return entries.join(QStringLiteral(";;"));
}

QString FileDialogTitle(const char* filter) {
    const QStringList pieces = FilterPieces(filter);
    QString description = pieces.isEmpty() ? QStringLiteral("file") : pieces.front();
    const qsizetype bracket = description.indexOf(QLatin1Char('('));
    // This rules out both -1, no parenthesis, and 0, where nothing would remain before it.
    if (bracket > 0) {
        description = description.left(bracket).trimmed();
    }
    return QStringLiteral("Open ") + description;
}

std::optional<std::string> CFileDialogChooser::ChooseFile(const char* filter) {
    const QString path = QFileDialog::getOpenFileName(Owner, FileDialogTitle(filter), LastDirectory,
                                                      QtFileFilter(filter));
    // An empty path means the user cancelled; LastDirectory then keeps its value.
    if (path.isEmpty()) {
        return std::nullopt;
    }
    LastDirectory = QFileInfo(path).absolutePath();
    // encodeName gives the bytes the file system uses for the name, which need not be UTF-8.
    const QByteArray encoded = QFile::encodeName(path);
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}
