#pragma once
// Registers the platform plug-ins the interface uses, in a fixed order, each under its own key.

#include <array>
#include <string_view>

#include "platform/application.h"

namespace lumaveil {

// The registration keys in registration order; the deep-link plug-in comes first and the in-app
// web view last.
inline constexpr std::array<std::string_view, 19> kPlatformPluginKeys = {
    "DeepLinkPlugin",        "ConnectivityPlugin",     "DeviceInfoPlugin",
    "AnalyticsPlugin",       "MessagingCorePlugin",    "PushMessagingPlugin",
    "LocalNotificationsPlugin", "SecureStoragePlugin", "PackageInfoPlugin",
    "StandardDirectoriesPlugin", "ScreenInfoPlugin",   "CrashReportingPlugin",
    "SharePlugin",           "KeyValuePreferencesPlugin", "SQLitePlugin",
    "TrayIconPlugin",        "URLOpenerPlugin",        "WindowManagerPlugin",
    "InAppWebViewPlugin",
};

void RegisterGeneratedPlugins(FlutterPluginRegistry& registry, PlatformPlugins& plugins);

}  // namespace lumaveil
