#include "platform/oserror.h"
#include "platform/linux/errnomap.h"

#include <cerrno>

#include <cstring>
#include <string.h>

namespace lintra::platform {

namespace {
thread_local int tlsLastError = 0;

// The Windows texts for the codes the Linux layer reports.
const char* win32Text(int code)
{
    switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 50: return "The request is not supported.";
    case 63: return "Your file waiting to be printed was deleted.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 234: return "More data is available.";
    case 1051: return "A stop control has been sent to a service that other running services are dependent on.";
    case 1052: return "The requested control is not valid for this service.";
    case 1053: return "The service did not respond to the start or control request in a timely fashion.";
    case 1055: return "The service database is locked.";
    case 1056: return "An instance of the service is already running.";
    case 1058: return "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.";
    case 1060: return "The specified service does not exist as an installed service.";
    case 1061: return "The service cannot accept control messages at this time.";
    case 1062: return "The service has not been started.";
    case 1063: return "The service process could not connect to the service controller.";
    case 1064: return "An exception occurred in the service when handling the control request.";
    case 1067: return "The process terminated unexpectedly.";
    case 1072: return "The specified service has been marked for deletion.";
    case 1073: return "The specified service already exists.";
    case 1117: return "The request could not be performed because of an I/O device error.";
    case 1722: return "The RPC server is unavailable.";
    case 1801: return "The printer name is invalid.";
    case 1804: return "The specified datatype is invalid.";
    case 1906: return "The state of the printer is invalid.";
    case 3003: return "No StartDocPrinter call was issued.";
    default: return nullptr;
    }
}
} // namespace

int win32FromErrno(int e) noexcept
{
    switch (e) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EBUSY:
    case ETXTBSY: return 32;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC:
    case EDQUOT: return 112;
    case EIO: return 1117;
    // No Windows number: the errno, marked with the customer-code bit so it
    // can never be taken for a Windows code; its text is strerror's.
    default: return kErrnoCode | e;
    }
}

int lastError() noexcept
{
    return tlsLastError;
}

void setLastError(int code) noexcept
{
    tlsLastError = code;
}

std::string systemErrorText(int code)
{
    if (const char* text = win32Text(code))
        return text;
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    return ::strerror_r((code & kErrnoCode) ? (code & ~kErrnoCode) : code, buf, sizeof buf);
}

} // namespace lintra::platform
