#pragma once
// The program's version, as the build names it (CMakeLists.txt's project(),
// "0.1.4"): what -v prints, the About box shows and the window's title says.

const char* vellumine_version();
