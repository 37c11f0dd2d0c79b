#pragma once
// The platform a process runs on, installed once by `main` before anything uses it. Process-wide
// objects (VPNPlugin::shared()) are built from it; tests build their objects on fakes instead.

namespace lumaveil {

class Dispatch;
class Bundle;
class FileManager;
class ProcessInfo;
class StandardOutput;
class SystemLog;
class CoreLibrary;
class DynamicLoader;
class VPNPreferences;
class XPCConnector;
class Authorization;
class JobBlessing;

struct PlatformServices {
  Dispatch* dispatch = nullptr;
  Bundle* bundle = nullptr;
  FileManager* fileManager = nullptr;
  ProcessInfo* processInfo = nullptr;
  StandardOutput* standardOutput = nullptr;
  SystemLog* systemLog = nullptr;
  CoreLibrary* core = nullptr;
  DynamicLoader* loader = nullptr;
  VPNPreferences* preferences = nullptr;
  XPCConnector* xpc = nullptr;
  Authorization* authorization = nullptr;
  JobBlessing* jobBlessing = nullptr;
};

// Installs the services; every pointer must be set and outlive the process's use of them.
void installPlatform(const PlatformServices& services);
// The installed services; stops the process with a clear message when none were installed.
const PlatformServices& installedPlatform();

}  // namespace lumaveil
