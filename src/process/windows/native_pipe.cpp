// Windows only: a pipe from the native calls, with an empty name under the
// named-pipe directory. Unlike CreatePipe, this makes the service's end
// asynchronous (its reads complete through ReadFileEx) and no name is left
// for anyone else to open.

#include "process/windows/native_pipe.h"

#include <winternl.h>

#include <iterator>

#include "process/windows/windows_support.h"

// Not declared by the MinGW headers; exported by ntdll.
extern "C" NTSTATUS NTAPI NtCreateNamedPipeFile(PHANDLE file, ULONG access, POBJECT_ATTRIBUTES attributes,
                                                PIO_STATUS_BLOCK io, ULONG share, ULONG disposition, ULONG options,
                                                ULONG pipe_type, ULONG read_mode, ULONG completion_mode,
                                                ULONG max_instances, ULONG inbound_quota, ULONG outbound_quota,
                                                PLARGE_INTEGER default_timeout);

namespace helper::process::windows {
namespace {

constexpr wchar_t PIPE_DIRECTORY[] = L"\\??\\PIPE\\";
constexpr ULONG PIPE_TYPE_BYTE_STREAM = 0;
constexpr ULONG PIPE_READ_MODE_BYTE_STREAM = 0;
constexpr ULONG PIPE_COMPLETION_QUEUE = 0;  // blocking, never "complete at once"
constexpr ULONG PIPE_MAX_INSTANCES = 1;
constexpr ULONG PIPE_QUOTA_BYTES = 65536;
// Relative times count 100-nanosecond units, negative.
constexpr LONGLONG PIPE_DEFAULT_TIMEOUT = -50LL * 10'000;

UNICODE_STRING counted(const wchar_t* text, USHORT characters) {
  UNICODE_STRING out;
  out.Length = static_cast<USHORT>(characters * sizeof(wchar_t));
  out.MaximumLength = out.Length;
  out.Buffer = const_cast<wchar_t*>(text);
  return out;
}

OBJECT_ATTRIBUTES attributes_of(UNICODE_STRING* name, ULONG flags, HANDLE root) {
  OBJECT_ATTRIBUTES out{};
  InitializeObjectAttributes(&out, name, flags, root, nullptr);
  return out;
}

DWORD error_of(NTSTATUS status) { return RtlNtStatusToDosError(status); }

}  // namespace

DWORD make_native_pipe(bool service_reads, NativePipe& pipe) noexcept {
  IO_STATUS_BLOCK io{};

  UNICODE_STRING directory_name = counted(PIPE_DIRECTORY, static_cast<USHORT>(std::size(PIPE_DIRECTORY) - 1));
  OBJECT_ATTRIBUTES directory_attributes = attributes_of(&directory_name, 0, nullptr);
  HANDLE raw = nullptr;
  NTSTATUS status = NtOpenFile(&raw, GENERIC_READ | SYNCHRONIZE, &directory_attributes, &io,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SYNCHRONOUS_IO_NONALERT);
  if (!NT_SUCCESS(status)) return error_of(status);
  const UniqueHandle directory(from_handle(raw));

  UNICODE_STRING empty = counted(L"", 0);
  OBJECT_ATTRIBUTES service_attributes = attributes_of(&empty, 0, to_handle(directory.get()));
  LARGE_INTEGER timeout;
  timeout.QuadPart = PIPE_DEFAULT_TIMEOUT;
  raw = nullptr;
  // No synchronous-I/O option: the service's end is read asynchronously.
  status = NtCreateNamedPipeFile(&raw, (service_reads ? GENERIC_READ : GENERIC_WRITE) | SYNCHRONIZE, &service_attributes,
                                 &io, service_reads ? FILE_SHARE_WRITE : FILE_SHARE_READ, FILE_CREATE, 0,
                                 PIPE_TYPE_BYTE_STREAM, PIPE_READ_MODE_BYTE_STREAM, PIPE_COMPLETION_QUEUE,
                                 PIPE_MAX_INSTANCES, PIPE_QUOTA_BYTES, PIPE_QUOTA_BYTES, &timeout);
  if (!NT_SUCCESS(status)) return error_of(status);
  UniqueHandle service_end(from_handle(raw));

  OBJECT_ATTRIBUTES child_attributes = attributes_of(&empty, OBJ_INHERIT, raw);
  raw = nullptr;
  status = NtOpenFile(&raw,
                      service_reads ? GENERIC_WRITE | SYNCHRONIZE | FILE_READ_ATTRIBUTES
                                    : GENERIC_READ | SYNCHRONIZE | FILE_WRITE_ATTRIBUTES,
                      &child_attributes, &io, 0, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (!NT_SUCCESS(status)) return error_of(status);

  pipe.child_end.reset(from_handle(raw));
  pipe.service_end = std::move(service_end);
  return ERROR_SUCCESS;
}

}  // namespace helper::process::windows
