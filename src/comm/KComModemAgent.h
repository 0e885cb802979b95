#pragma once
// What the engine needs of the dial step machine that asked it to dial: the
// result of the dial or of the wait before it, and the loss of the line once
// connected.

#include <QString>

class KComModemAgent {
public:
    virtual ~KComModemAgent() = default;
    // Success with "OK" when connected, with an empty text when the wait before
    // redialling is over; failure with the text to show.
    virtual void modemReply(bool ok, const QString &text) = 0;
    // The connected line lost its carrier; the engine has let the line go.
    virtual void modemLinkLost() = 0;
};
