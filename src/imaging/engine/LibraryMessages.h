#pragma once
// What the library reports while it works goes to the messages of the call in progress rather
// than to the console: its own message hook, and its TIFF codec's error handler.

#include "imaging/ImageLibrary.h"

namespace imagelib {

// Installs the hooks, once; every entry into the library calls it first.
void Ready();

// Collects what the library reports on this thread while it lives, into messages (emptied
// first); a null messages drops them.
class MessageCapture {
public:
    explicit MessageCapture(Messages* messages);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

private:
    Messages* FOuter;
};

}  // namespace imagelib
