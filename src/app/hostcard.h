#pragma once

#include "platform/result.h"

#include <QString>

namespace dc {

// One line that tells another host who this host is and which key is its
// own: "DCHOST1;ID;NAME;ADDRESS;PORT;FINGERPRINT", each field
// percent-encoded so names with blanks, semicolons or Persian letters
// travel through mail and chat unchanged.
struct HostCard {
    QString hostId;
    QString hostName;
    QString address;
    int port = 0;
    QString fingerprint;

    QString text() const;
    static Result<HostCard> parse(const QString &text);
};

} // namespace dc
