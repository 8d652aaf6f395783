/*
 * Defines the exception family's constructors and destructors out of line, which anchors each
 * class's vtable and type information in this library.
 */
#include "platform/base/exceptions.h"

#include <utility>

// The UTF-8 copy is made from m_message, since message has been moved from; what() points into
// that copy.
Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
Exception::~Exception() = default;
EAbort::~EAbort() = default;
EDatabaseError::~EDatabaseError() = default;
ELoginRefused::~ELoginRefused() = default;
EServerError::EServerError(QString message, int code)
    : Exception(std::move(message)), m_code(code) {}
EServerError::~EServerError() = default;
EConvertError::~EConvertError() = default;
