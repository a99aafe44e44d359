// What the desktop tests share: the QApplication of the test program, a folder
// that stands for the program's own folder, a catcher for the modal message
// boxes, and typing text the way a keyboard does.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

class QWidget;

namespace lintra::testing {

// A fresh folder under LINTRA_TEST_TMP (the build tree), removed at the end.
class ProgramFolder final : public platform::Process {
public:
    ProgramFolder();
    ~ProgramFolder() override;
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    // The program file "lintradesk" in this folder.
    std::string programFilePath() override { return (path_ / "lintradesk").string(); }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // empty when missing
    // The value that lintra.ini in this folder holds for the key; empty when
    // it holds none (or there is no file).
    std::string savedValue(const std::string& key) const;
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

private:
    std::filesystem::path path_;
};

// Every modal message box that opens while the catcher lives is written down
// and closed with its OK button.
class ModalCatcher final : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        bool hasOkOnly;
    };
    ModalCatcher();
    std::vector<Box> boxes;

private:
    QTimer timer_;
};

// Types the text into the widget one character at a time as key presses and
// releases (any Unicode character, unlike QTest::keyClicks).
void typeText(QWidget* widget, const QString& text);

// Processes events until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string u8(const QString& s);

} // namespace lintra::testing
