// Messages of a program without a main window. Windows: a modal message box
// with an OK button. Linux, where a service program has no window: the text
// as a line on standard output (information) or standard error (error).
#pragma once

#include <string>

namespace lintra::platform {

enum class MessageKind { Information, Error };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(MessageKind kind, const std::string& caption, const std::string& text) = 0;
};

MessageBoxes& systemMessageBoxes();

}  // namespace lintra::platform
