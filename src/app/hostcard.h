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

// The rules for a host row given by hand or by card: an id of 1 to 50
// characters, a name of at most 100, an IPv4 address and a port of 1 to
// 65535 (the port as typed). Returns the port, or why the fields are refused.
Result<int> checkHostFields(const QString &hostId, const QString &hostName, const QString &address,
                            const QString &port);

} // namespace dc
