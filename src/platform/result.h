#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace dc {

// A value or the reason there is none. Errors cross module boundaries as
// values so the caller decides whether to log, show or exit. The optional
// code carries a number from the source of the error (a database's native
// error code, for instance) for log lines that report one.
template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(QString error, int code = 0) { return Result(std::move(error), code); }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T &operator*() { return *m_value; }
    const T *operator->() const { return &*m_value; }
    T *operator->() { return &*m_value; }
    const QString &error() const { return m_error; }
    int code() const { return m_code; }

private:
    Result(QString error, int code) : m_error(std::move(error)), m_code(code) {}
    std::optional<T> m_value;
    QString m_error;
    int m_code = 0;
};

// For operations that produce nothing but may fail.
class Status {
public:
    Status() = default;
    static Status failure(QString error, int code = 0)
    {
        Status s;
        s.m_error = std::move(error);
        s.m_code = code;
        s.m_failed = true;
        return s;
    }
    template <typename T>
    static Status failureOf(const Result<T> &r) { return failure(r.error(), r.code()); }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const QString &error() const { return m_error; }
    int code() const { return m_code; }

private:
    QString m_error;
    int m_code = 0;
    bool m_failed = false;
};

} // namespace dc
