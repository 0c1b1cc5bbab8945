#pragma once
// What the user interface plugs into the services at start-up.

// Registers the compiled-in pictures (page picture, dialog icons). Safe to
// call more than once.
void LoadUiResources();

// Makes ShowDial show the real message dialog, ShowInput the input dialog,
// and the file services' open and save dialogs show Qt's file dialogs.
void InstallUiHooks();
