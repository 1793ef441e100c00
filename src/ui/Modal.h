#pragma once

#include <functional>

class QDialog;
class QWidget;

namespace ui {

// Shows a dialog modally and returns when it has been hidden or destroyed.
void ShowModal(QDialog *dialog);

// Called with each modal dialog once it is on screen, so tests can act inside it.
using ModalHook = std::function<void(QWidget *)>;
void SetModalHook(ModalHook hook);

} // namespace ui
