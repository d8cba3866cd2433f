// ui/ui: the whole window kit in one include (each header says its part).
#pragma once

#include "ui/error_box.h"
#include "ui/form.h"
#include "ui/headless.h"
#include "ui/help.h"
#include "ui/keyboard.h"
#include "ui/kit.h"
#include "ui/line_editor.h"
#include "ui/picklist.h"
#include "ui/screen.h"
#include "ui/window.h"
