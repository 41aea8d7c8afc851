// The top-level window of the Qt backend.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/toolkit/qt/file_dialog.h"
#include "app/toolkit/toolkit.h"

namespace toolkit::qt {

// The root widget parents every added control, while the window owns the file dialogs itself.
class QtWindow : public Window {
  public:
    explicit QtWindow(const WindowSettings& settings);
    ~QtWindow() override;

    PictureBox& AddPictureBox(const Text& name, const Rect& place) override;
    EditBox& AddEditBox(const Text& name, const Rect& place) override;
    void AddButton(const Text& name, const Rect& place, const Text& caption,
                   Handler onClicked) override;
    FileDialog& AddFileDialog(const Text& name) override;
    void Show(Handler onCreated) override;
    void SetBusy(bool busy) override;

    QWidget* Widget() const { return widget.get(); }

  private:
    // Holds the designed outer size, which Show uses to centre the window, and the title.
    WindowSettings windowSettings;
    std::unique_ptr<QWidget> widget;
    // The references that AddFileDialog returns stay valid for the window's lifetime, since
    // growing the vector moves only the pointers.
    std::vector<std::unique_ptr<QtFileDialog>> dialogs;
    // Counts SetBusy(true) calls not yet matched. It never goes below 0, so the destructor
    // restores exactly that many cursors.
    int busyDepth = 0;
};

}  // namespace toolkit::qt
