#include "platform/messagebox.h"

#include <cstdio>

namespace lintra::platform {

namespace {

class ConsoleMessages final : public MessageBoxes {
public:
    void show(MessageKind kind, const std::string&, const std::string& text) override
    {
        std::FILE* out = kind == MessageKind::Information ? stdout : stderr;
        std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
    }
};

}  // namespace

MessageBoxes& systemMessageBoxes()
{
    static ConsoleMessages boxes;
    return boxes;
}

}  // namespace lintra::platform
