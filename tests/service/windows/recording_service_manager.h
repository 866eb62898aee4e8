/*
 * Stands in for ServiceManagerApi so tests can inspect each service-manager call. Each override
 * first appends its arguments to a public vector. It then returns the preset failure as
 * ServiceError::os if one is set, else success. Tests set the failure fields before the call under
 * test and read dispatcher_calls, registrations and reports afterwards. Recording happens before
 * the failure check, so a failing call still leaves a record.
 */
#pragma once
// A service control manager for tests: records every call and answers as told.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "service/windows/service_manager.h"

namespace helper::testing {

struct RecordedTableEntry {
  std::optional<std::wstring> name;  // empty for a null name
  LPSERVICE_MAIN_FUNCTIONW main;
};

struct RecordedRegistration {
  std::wstring name;
  LPHANDLER_FUNCTION_EX handler;
  void* context;
};

struct RecordedStatus {
  SERVICE_STATUS_HANDLE handle;
  SERVICE_STATUS status;
};

class RecordingServiceManager final : public ServiceManagerApi {
 public:
  // Failure codes to answer with; empty: the call succeeds.
  std::optional<std::uint32_t> dispatcher_failure;
  std::optional<std::uint32_t> registration_failure;
  std::optional<std::uint32_t> status_failure;

  // The handle a successful registration gives.
  SERVICE_STATUS_HANDLE handle = reinterpret_cast<SERVICE_STATUS_HANDLE>(std::uintptr_t{0x5eed});

  std::vector<std::vector<RecordedTableEntry>> dispatcher_calls;
  std::vector<RecordedRegistration> registrations;
  std::vector<RecordedStatus> reports;

  std::optional<ServiceError> start_dispatcher(const SERVICE_TABLE_ENTRYW* table) override {
    std::vector<RecordedTableEntry> entries;
    // The table must end with an entry whose name and procedure are both null. That terminator is
    // recorded too, so a one-service table gives two entries.
    for (const SERVICE_TABLE_ENTRYW* entry = table;; ++entry) {
      // A null name becomes nullopt so tests can tell it apart from an empty string.
      entries.push_back({entry->lpServiceName ? std::optional<std::wstring>(entry->lpServiceName) : std::nullopt,
                         entry->lpServiceProc});
      if (entry->lpServiceName == nullptr && entry->lpServiceProc == nullptr) break;
    }
    dispatcher_calls.push_back(std::move(entries));
    if (dispatcher_failure) return ServiceError::os(*dispatcher_failure);
    return std::nullopt;
  }

  std::variant<SERVICE_STATUS_HANDLE, ServiceError> register_handler(const wchar_t* name,
                                                                     LPHANDLER_FUNCTION_EX handler,
                                                                     void* context) override {
    registrations.push_back({name, handler, context});
    if (registration_failure) return ServiceError::os(*registration_failure);
    return handle;
  }

  std::optional<ServiceError> set_status(SERVICE_STATUS_HANDLE status_handle, const SERVICE_STATUS& status) override {
    reports.push_back({status_handle, status});
    if (status_failure) return ServiceError::os(*status_failure);
    return std::nullopt;
  }
};

}  // namespace helper::testing
