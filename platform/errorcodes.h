// The Windows error numbers that the platform layer reports in its errors
// and OSError on every system (the Linux layer maps its failures onto them),
// each declared once. The names follow the system's ERROR_ names. The Windows
// Sockets numbers of SocketError live with it in platform/socket.h.
#pragma once

namespace lintra::platform {

inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorGenFailure = 31;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorInsufficientBuffer = 122;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorMoreData = 234;
inline constexpr int kErrorDependentServicesRunning = 1051;
inline constexpr int kErrorInvalidServiceControl = 1052;
inline constexpr int kErrorServiceRequestTimeout = 1053;
inline constexpr int kErrorServiceDatabaseLocked = 1055;
inline constexpr int kErrorServiceAlreadyRunning = 1056;
inline constexpr int kErrorInvalidServiceAccount = 1057;
inline constexpr int kErrorServiceDisabled = 1058;
inline constexpr int kErrorServiceDoesNotExist = 1060;
inline constexpr int kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr int kErrorServiceNotActive = 1062;
inline constexpr int kErrorFailedServiceControllerConnect = 1063;
inline constexpr int kErrorExceptionInService = 1064;
inline constexpr int kErrorServiceSpecificError = 1066;
inline constexpr int kErrorProcessAborted = 1067;
inline constexpr int kErrorServiceMarkedForDelete = 1072;
inline constexpr int kErrorServiceExists = 1073;
inline constexpr int kErrorIoDevice = 1117;
inline constexpr int kErrorRpcServerUnavailable = 1722;

}  // namespace lintra::platform
