/*
 * Runs a modal open dialog for one existing file, starting in the folder of the last confirmed
 * file with that file preselected. Only an accepted, non-empty choice replaces the stored absolute
 * path that FileName returns; a cancel keeps it.
 */
#include "app/toolkit/qt/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

#include "app/toolkit/qt/convert.h"

namespace toolkit::qt {

bool QtFileDialog::Open() {
    QFileDialog dialog(parentWindow);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!fileName.isEmpty()) {
        dialog.setDirectory(QFileInfo(fileName).absolutePath());
        dialog.selectFile(fileName);
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    fileName = QFileInfo(chosen.first()).absoluteFilePath();
    return true;
}

Text QtFileDialog::FileName() const {
    return ToText(fileName);
}

}  // namespace toolkit::qt
