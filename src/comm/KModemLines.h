#pragma once
// The program's modem lines, one AT dialler per line, shared by every session
// (port = channel + 64). A line outlives the session that used it, so that a
// hang-up runs to its end after the session has gone, and a second site
// finds the line taken while another uses it.

#include "platform/serial/AtDialler.h"

namespace KModemLines {

inline constexpr int kFirstModemPort = 64;

// The dialler of a modem port, made on first use; null for ports that are no
// modem line. The dialler is owned by the application object.
zen::AtDialler *line(int port);
// Tests replace the serial line under every dialler made after this.
void setLinkFactory(zen::AtDialler::LinkFactory factory);

} // namespace KModemLines

// The dialler's progress report for a port: 33 connected (modem state 3).
// Answers 0 to stop the dial (a stop was asked, or the report said so), 1 to
// go on.
int modemDialCallback(int port, int progress, int, int);
