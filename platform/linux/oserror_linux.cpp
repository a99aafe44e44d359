#include "platform/oserror.h"
#include "platform/errorcodes.h"
#include "platform/linux/errnomap.h"

#include <cerrno>

#include <cstring>
#include <string.h>

namespace lintra::platform {

namespace {
// The Windows texts for the codes the Linux layer reports.
const char* win32Text(int code)
{
    switch (code) {
    case kErrorFileNotFound:
        return "The system cannot find the file specified.";
    case kErrorPathNotFound:
        return "The system cannot find the path specified.";
    case kErrorAccessDenied:
        return "Access is denied.";
    case kErrorInvalidHandle:
        return "The handle is invalid.";
    case kErrorNotEnoughMemory:
        return "Not enough memory resources are available to process this command.";
    case kErrorGenFailure:
        return "A device attached to the system is not functioning.";
    case kErrorSharingViolation:
        return "The process cannot access the file because it is being used by another process.";
    case kErrorNotSupported:
        return "The request is not supported.";
    case kErrorFileExists:
        return "The file exists.";
    case kErrorInvalidParameter:
        return "The parameter is incorrect.";
    case kErrorDiskFull:
        return "There is not enough space on the disk.";
    case kErrorInsufficientBuffer:
        return "The data area passed to a system call is too small.";
    case kErrorInvalidName:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorMoreData:
        return "More data is available.";
    case kErrorDependentServicesRunning:
        return "A stop control has been sent to a service that other running services are dependent on.";
    case kErrorInvalidServiceControl:
        return "The requested control is not valid for this service.";
    case kErrorServiceRequestTimeout:
        return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceDatabaseLocked:
        return "The service database is locked.";
    case kErrorServiceAlreadyRunning:
        return "An instance of the service is already running.";
    case kErrorInvalidServiceAccount:
        return "The account name is invalid or does not exist, or the password is invalid for the account "
               "name specified.";
    case kErrorServiceDisabled:
        return "The service cannot be started, either because it is disabled or because it has no enabled "
               "devices associated with it.";
    case kErrorServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptCtrl:
        return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive:
        return "The service has not been started.";
    case kErrorFailedServiceControllerConnect:
        return "The service process could not connect to the service controller.";
    case kErrorExceptionInService:
        return "An exception occurred in the service when handling the control request.";
    case kErrorProcessAborted:
        return "The process terminated unexpectedly.";
    case kErrorServiceMarkedForDelete:
        return "The specified service has been marked for deletion.";
    case kErrorServiceExists:
        return "The specified service already exists.";
    case kErrorIoDevice:
        return "The request could not be performed because of an I/O device error.";
    case kErrorRpcServerUnavailable:
        return "The RPC server is unavailable.";
    default:
        return nullptr;
    }
}
}  // namespace

int win32FromErrno(int e) noexcept
{
    switch (e) {
    case 0:
        return 0;
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case EBADF:
        return kErrorInvalidHandle;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case EBUSY:
    case ETXTBSY:
        return kErrorSharingViolation;
    case EEXIST:
        return kErrorFileExists;
    case EINVAL:
        return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case EIO:
        return kErrorIoDevice;
    // No Windows number: the errno, marked with the customer-code bit so it
    // can never be taken for a Windows code; its text is strerror's.
    default:
        return kErrnoCode | e;
    }
}

std::string systemErrorText(int code)
{
    if (const char* text = win32Text(code))
        return text;
    // Scratch space strerror_r may use. The returned std::string is built before buf goes out of
    // scope, so the result does not depend on it.
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    return ::strerror_r((code & kErrnoCode) ? (code & ~kErrnoCode) : code, buf, sizeof buf);
}

SystemError errnoError(int e) { return SystemError{e, systemErrorText(win32FromErrno(e))}; }

}  // namespace lintra::platform
