// What the main window's trees keep on their nodes; shared by its files.
#pragma once

#include <Qt>

class QTreeWidget;
class QTreeWidgetItem;

namespace rtv::ui {

enum NodeRole : int {
    RoleKind = Qt::UserRole + 1, // NodeKind
    RoleDrive,                   // index into DriveList
    RoleFolder,                  // folder key
    RoleType,                    // type id
    RolePopulated,               // folder node's children added
};
enum NodeKind : int { NodeRoot = 0, NodeDrive = 1, NodeFolder = 2, NodeType = 3 };

// The "Computer" node every tree starts from.
QTreeWidgetItem* addComputerNode(QTreeWidget* tree);

} // namespace rtv::ui
