#pragma once

#include <QString>

#include <optional>

// Device behind a numbered port (1 … 255). NETMODTOOL_COM<n> overrides the
// built-in mapping for port n.
QString portDevice(int port);

// "COM3", "com3", "3" -> portDevice(3); anything containing '/' -> that path;
// else nullopt.
std::optional<QString> resolvePortSpec(const QString& spec);

// The window's port-list number (1..30) whose device is the same device (after the
// NETMODTOOL_COM<n> override and resolving symlinks); 0 when none.
int comNumberForDevice(const QString& device);

// The device's real path, symlinks and "." / ".." resolved, so that one device
// has one name and one lock; the cleaned path when it does not exist.
QString canonicalDevicePath(const QString& device);
