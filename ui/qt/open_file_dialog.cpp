/*
 * Shows Qt's open-file dialog for a filter in the program's own form and returns the chosen path.
 * ParseFileFilter supplies the pairs that QtFileFilter rewrites for Qt, and Ask carries the
 * directory from one call to the next. The filter must not be null, as it is converted to
 * std::string.
 */
#include "ui/qt/open_file_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "ui/file_filter.h"

QString QtFileFilter(const char* filter) {
    QStringList entries;
    for (const CFileFilterEntry& entry : ParseFileFilter(filter)) {
        const QString description = QString::fromStdString(entry.Description);
        const QString patterns =
            QString::fromStdString(entry.Patterns).replace(QLatin1Char(';'), QLatin1Char(' '));
        // The toolkit reads the patterns from the parentheses; add them when the text has none.
        entries << (description.contains(QLatin1Char('('))
                        ? description
                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    // Added last, so the filter's own first entry is the one the dialog starts with.
    entries << QStringLiteral("All files (*)");
    return entries.join(QStringLiteral(";;"));
}

std::optional<std::string> COpenFileDialog::Ask(const char* filter) {
    const QString path =
        QFileDialog::getOpenFileName(Owner, QString::fromStdString(FileDialogTitle(filter)),
                                     LastDirectory, QtFileFilter(filter));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // Updated only after a choice, so cancelling does not change where the next dialog opens.
    LastDirectory = QFileInfo(path).absolutePath();
    const QByteArray encoded = QFile::encodeName(path);
    return std::string(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}
