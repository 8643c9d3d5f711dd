// rcdata_win32.cpp - nothing to build: windres compiles the Windows resources from resources/*.rc.
