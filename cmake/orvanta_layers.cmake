# The app's folders, the folders each may link and the Qt modules beyond Core
# it may use: the one table that orvanta_package() and the include check read.
# A folder may also use everything of the folders it links, and theirs.
# `ui_*` stands for every view folder app/ui/<name> (library
# orvanta_ui_<name>): it may link every headless folder and other views.
#
#            folder      links                                    Qt
orvanta_layer(core       ""                                       "Concurrent")
orvanta_layer(sync       "core"                                   "Network")
orvanta_layer(engine     "sync"                                   "")
orvanta_layer(list       "engine"                                 "")
orvanta_layer(editor     "engine"                                 "")
orvanta_layer(delegation "engine"                                 "")
orvanta_layer(ordering   "list"                                   "")
orvanta_layer(smartlists "list"                                   "")
orvanta_layer(workspace  "editor;ordering;smartlists"             "")
orvanta_layer(review     "workspace;delegation"                   "")
orvanta_layer(items      "review"                                 "")
orvanta_layer(system     "workspace"                              "")
orvanta_layer(platform   "system"                                 "DBus")
orvanta_layer(reminders  "delegation;platform"                    "DBus")
orvanta_layer(calendar   "platform"                               "")
orvanta_layer(imports    "platform"                               "")
orvanta_layer(weather    "reminders"                              "Network")
orvanta_layer(flows      "weather"                                "")
orvanta_layer(images     "workspace"                              "")
orvanta_layer(synclink   "reminders"                              "")
orvanta_layer(agent      "reminders"                              "")
orvanta_layer(cli        "agent;weather;imports;synclink;images"  "")
orvanta_layer(ui_*       "<headless>;<ui>"                        "Gui;Widgets;Svg")
orvanta_layer(main       "<headless>;<ui>"                        "Gui;Widgets")
orvanta_layer(testing    "engine"                                 "Network;Widgets")
