// A stand-in for dnsapi.dll's mDNS registration, for the tests: it exports
// DnsServiceRegister and DnsServiceDeRegister (the partial build only the
// first), writes every call with its arguments as one UTF-8 line into
// "dnsapi-standin-<process id>.log" beside itself, and answers as Windows
// does: DNS_REQUEST_PENDING, then the completion callback on a thread of its
// own. What it answers follows the instance name:
//   "[refuse]" in it    the call fails at once with ERROR_INVALID_PARAMETER
//   "[lost]"            pending, then completed with ERROR_TIMEOUT
//   "[taken]"           completed with DNS_ERROR_RCODE_YXDOMAIN (the name is
//                       in use) unless it is an alternative name (" #2" ...)
//   anything else       completed with ERROR_SUCCESS
#include <windows.h>
#include <windns.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kPending = 9506;  // DNS_REQUEST_PENDING
constexpr DWORD kNameTaken = 9017;  // DNS_ERROR_RCODE_YXDOMAIN

HMODULE self()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&self), &module);
    return module;
}

std::string utf8(const wchar_t* text)
{
    if (text == nullptr)
        return "(null)";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

void record(const std::string& line)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(self(), path, MAX_PATH);
    std::wstring file(path);
    file.resize(file.find_last_of(L"\\/") + 1);
    file += L"dnsapi-standin-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    if (FILE* f = _wfopen(file.c_str(), L"ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

struct Completion {
    PDNS_SERVICE_REGISTER_COMPLETE callback;
    PVOID context;
    DWORD status;
};

DWORD WINAPI complete(LPVOID parameter)
{
    Completion* c = static_cast<Completion*>(parameter);
    ::Sleep(10);
    c->callback(c->status, c->context, nullptr);
    delete c;
    return 0;
}

void completeLater(PDNS_SERVICE_REGISTER_REQUEST request, DWORD status)
{
    auto* c = new Completion{request->pRegisterCompletionCallback, request->pQueryContext, status};
    if (HANDLE thread = CreateThread(nullptr, 0, &complete, c, 0, nullptr))
        CloseHandle(thread);
}

std::string describe(PDNS_SERVICE_REGISTER_REQUEST request)
{
    const DNS_SERVICE_INSTANCE* i = request->pServiceInstance;
    std::string line =
        utf8(i->pszInstanceName) + "|" + utf8(i->pszHostName) + "|" + std::to_string(i->wPort) + "|";
    for (DWORD k = 0; k < i->dwPropertyCount; ++k)
        line += (k ? "," : "") + utf8(i->keys[k]) + "=" + utf8(i->values[k]);
    line += "|v" + std::to_string(request->Version) + "|if" + std::to_string(request->InterfaceIndex);
    return line;
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI
    DnsServiceRegister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL)
{
    record("register " + describe(request));
    const std::wstring name = request->pServiceInstance->pszInstanceName;
    if (name.find(L"[refuse]") != std::wstring::npos)
        return ERROR_INVALID_PARAMETER;
    DWORD status = ERROR_SUCCESS;
    if (name.find(L"[lost]") != std::wstring::npos)
        status = ERROR_TIMEOUT;
    else if (name.find(L"[taken]") != std::wstring::npos && name.find(L" #") == std::wstring::npos)
        status = kNameTaken;
    completeLater(request, status);
    return kPending;
}

#ifndef STANDIN_PARTIAL
extern "C" __declspec(dllexport) DWORD WINAPI
    DnsServiceDeRegister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL)
{
    record("deregister " + utf8(request->pServiceInstance->pszInstanceName));
    completeLater(request, ERROR_SUCCESS);
    return kPending;
}
#endif
