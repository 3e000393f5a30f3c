#pragma once

#include <QtGlobal>

#include <functional>

namespace dc::ui {

// Wrong access codes slow the guesser down: after each wrong code in a row
// the windows take no new code for twice as long as before (1 s, 2 s, 4 s,
// … at most a minute); a right code clears the count. The hashes in the
// database cannot stop someone at the keyboard from trying every four-digit
// code; this makes it take days instead of a minute.
class CodeGate {
public:
    using Now = std::function<qint64()>; // milliseconds, steadily increasing

    CodeGate();
    void setClock(Now now) { m_now = std::move(now); }

    // Whole seconds to wait before another code is taken; 0 for none.
    int secondsToWait() const;
    void wrong();
    void right();

private:
    Now m_now;
    int m_wrongInARow = 0;
    qint64 m_notBefore = 0;
};

} // namespace dc::ui
