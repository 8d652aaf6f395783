/*
 * Builds Qt's save dialog with Portuguese labels and runs it modally. A proxy model over the
 * dialog's file system model rewrites the display text of the size, type and date columns and
 * passes other roles and columns through. SaveFileName gets its window from MakeSaveFileDialog, so
 * a caller that needs the dialog itself works with the same set-up.
 */
#include "platform/kit/filedialog.h"

#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

// The columns of the dialog's file model as the Portuguese reader expects them: the type of
// a folder or a file named in Portuguese, the size and the date in Brazilian form. (Qt's own
// model gives them in the system's language and locale.)
class PortugueseFilesModel final : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    // Null when the source is not a QFileSystemModel; the base class then answers, since size,
    // type and date could not be looked up.
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid())
      return QIdentityProxyModel::data(index, role);
    // QFileSystemModel understands only its own indexes, so the proxy's index is mapped before any
    // file query.
    const QModelIndex source = mapToSource(index);
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    switch (index.column()) {
      case 1:
        if (files->isDir(source)) return QString();
        // One decimal, in steps of 1024: 1572864 bytes give "1,5 MB".
        return br.formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
      case 2: {
        const QFileInfo info = files->fileInfo(source);
        // The order matters: a root is also a directory, and isDir follows links, so a link to a
        // folder shows as "Pasta" and only other links reach "Atalho".
        if (info.isRoot()) return QStringLiteral("Unidade");
        if (info.isDir()) return QStringLiteral("Pasta");
        if (info.isSymLink()) return QStringLiteral("Atalho");
        // The suffix is what follows the last dot: "dados.tar.gz" shows as "Arquivo GZ".
        const QString suffix = info.suffix();
        return suffix.isEmpty() ? QStringLiteral("Arquivo")
                                : QStringLiteral("Arquivo %1").arg(suffix.toUpper());
      }
      case 3:
        return br.toString(files->lastModified(source), QStringLiteral("dd/MM/yyyy HH:mm"));
      default:
        return QIdentityProxyModel::data(index, role);
    }
  }
};

}  // namespace

std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent, const QString& caption,
                                                const QString& path, const QString& filter) {
  auto dialog = std::make_unique<QFileDialog>(parent, caption);
  // Must stay set: a native dialog would not use the proxy model.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(filter);
  dialog->selectFile(path);
  dialog->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
  dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("Procurar em:"));
  dialog->setLabelText(QFileDialog::FileName, QStringLiteral("&Nome do arquivo:"));
  dialog->setLabelText(QFileDialog::FileType, QStringLiteral("Arquivos do tipo:"));
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("&Salvar"));
  dialog->setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
  // The dialog is the model's parent and deletes it.
  dialog->setProxyModel(new PortugueseFilesModel(dialog.get()));
  return dialog;
}

QString SaveFileName(QWidget* parent, const QString& caption, const QString& path,
                     const QString& filter) {
  const std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(parent, caption, path, filter);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().constFirst();
}
