#pragma once

#include <QWidget>
#include <QtGui/QImage>

#include "engine/packet.h"

namespace orvanta::core {}
