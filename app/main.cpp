#include "app/Application.h"

#include "platform/DriveList.h"

// The window program: Lumidex over the computer's local disks.
int main(int argc, char* argv[])
{
    return RunApplication(argc, argv, [] { return MountTableDriveList(); }, IndexSchedule());
}
