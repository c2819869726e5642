#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

// How the core reports a failure: a reason for the user, and a code for the
// code that must decide what to do (a busy index is waited for, a damaged one
// rebuilt, a stopped one forgotten). Code never decides on a reason's text.
enum class ErrorCode {
    Failed,     // anything not listed below
    NotFound,   // no such file
    Busy,       // another connection holds the index for the moment
    NotAnIndex, // a file that is not an index of ours (empty, a folder, another program's)
    Damaged,    // an index, image or overlay whose bytes cannot be trusted
    NoSpace,    // the disk is full
    Denied,     // the user may not read or write it
    Stopped,    // asked to stop before it was done
    BadQuery,   // a search text that cannot be read (a value of the wrong form, a bad regular expression)
};

class Error {
public:
    explicit Error(std::string reason, ErrorCode code = ErrorCode::Failed)
        : m_code(code), m_reason(std::move(reason))
    {
    }
    // The system's text of `error` (an errno value), with the code it stands for.
    static Error FromErrno(int error, const std::string& context = {});

    ErrorCode Code() const { return m_code; }
    const std::string& Reason() const { return m_reason; }
    // The same error with `context` before its reason ("cannot read the index: …").
    Error In(const std::string& context) const { return Error(context + ": " + m_reason, m_code); }

private:
    ErrorCode m_code;
    std::string m_reason;
};

// The code an errno value stands for.
ErrorCode CodeOfErrno(int error);

// A value, or why there is none.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool Ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return Ok(); }
    T& Value() { return std::get<0>(m_state); }
    const T& Value() const { return std::get<0>(m_state); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    const Error& Failure() const { return std::get<1>(m_state); }
    ErrorCode Code() const { return Failure().Code(); }
    const std::string& Reason() const { return Failure().Reason(); }

private:
    std::variant<T, Error> m_state;
};

// Done, or why not.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : m_error(std::move(error)), m_failed(true) {}
    static Status Done() { return {}; }

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }
    const Error& Failure() const { return m_error; }
    ErrorCode Code() const { return m_error.Code(); }
    const std::string& Reason() const { return m_error.Reason(); }

private:
    Error m_error{std::string()};
    bool m_failed = false;
};

inline ErrorCode CodeOfErrno(int error)
{
    switch (error) {
    case ENOENT: return ErrorCode::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorCode::Denied;
    case ENOSPC:
    case EDQUOT: return ErrorCode::NoSpace;
    case EWOULDBLOCK: return ErrorCode::Busy;
    default: return ErrorCode::Failed;
    }
}

inline Error Error::FromErrno(int error, const std::string& context)
{
    const std::string reason = std::strerror(error);
    return Error(context.empty() ? reason : context + ": " + reason, CodeOfErrno(error));
}
