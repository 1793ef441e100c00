/*
 * Runs a dialog modally; the zero timer, queued before exec() blocks, fires inside its event loop,
 * so the hook can act on the open dialog.
 */
#include "Modal.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace ui {
namespace {
ModalHook &hook()
{
    static ModalHook instance;
    return instance;
}
} // namespace

void ShowModal(QDialog *dialog)
{
    if (hook()) {
        QPointer<QDialog> guarded(dialog);
        QTimer::singleShot(0, dialog, [guarded] {
            if (guarded && hook())
                hook()(guarded);
        });
    }
    dialog->exec();
}

void SetModalHook(ModalHook newHook) { hook() = std::move(newHook); }

} // namespace ui
