#pragma once

// Makes the window's own controls readable by screen readers. Once is enough;
// later calls do nothing. Must run before any of those controls exists: Qt makes
// a control's interface on its first change and keeps it for the control's life.
void installAccessibleFactories();
