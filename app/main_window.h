// The tool's one window: a picture box, an edit box, three buttons and the open-file dialog,
// with the handlers of its created event and its buttons.
#pragma once

#include <memory>

#include "app/toolkit/toolkit.h"

class MainWindow {
  public:
    MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows the window centred; its created event then runs before the user can act.
    void Show();

    void OnMainWindowCreated();
    void OnLoadPictureClicked();
    void OnRecognizePlantClicked();
    void OnRecognizePlateClicked();
    // What the load handler does once the dialog has given a path: read, show, encode.
    void LoadPicture(const Text& path);

    toolkit::PictureBox& PictureBox1() { return *pictureBox; }
    toolkit::EditBox& EditBox1() { return *editBox; }
    toolkit::FileDialog& FileDialog1() { return *fileDialog; }

  private:
    void BuildWindow();
    void AddControls();
    void ShowAnswer(const Text& servicePath);

    std::unique_ptr<toolkit::Window> toolWindow;
    toolkit::PictureBox* pictureBox = nullptr;
    toolkit::EditBox* editBox = nullptr;
    toolkit::FileDialog* fileDialog = nullptr;
};
