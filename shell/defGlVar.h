#pragma once
// Global state shared by every page of the installer; it lives in the core,
// which tarvello-setup shares.

#include "system/sysGlobals.h"
