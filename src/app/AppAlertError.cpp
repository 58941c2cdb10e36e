/*
 * Rethrows the stored exception to learn its type: std::exception descendants go through
 * errorDescription, and anything else gets a fixed generic message.
 */
#include "AppAlertError.h"

#include <kavrin/model/Error.h>

namespace kavrin {

QString currentExceptionDescription(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorDescription(e);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace kavrin
