#pragma once
#include "reminders/reminder_center.h"
