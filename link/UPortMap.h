#pragma once

#include <QString>

// Device behind a numbered port (1 … 255). NETMODTOOL_COM<n> overrides the
// built-in mapping for port n.
QString portDevice(int port);
