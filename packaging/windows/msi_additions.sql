-- What varnel.wxs cannot say to wixl, applied to the built package by msibuild, one query a line.
--
-- 1. A per-user installation goes to %LOCALAPPDATA%\Programs\Varnel, where Windows puts the
--    program files of a per-user installation, unless INSTALLDIR is given. Windows does it by itself
--    for ALLUSERS=2 with MSIINSTALLPERUSER=1; the action makes it so for ALLUSERS="" too.
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PerUserInstallDir', 51, 'INSTALLDIR', '[LocalAppDataFolder]Programs\Varnel\')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('PerUserInstallDir', 'NOT ALLUSERS AND NOT INSTALLDIR', 950)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('PerUserInstallDir', 'NOT ALLUSERS AND NOT INSTALLDIR', 950)
--
-- 2. The PATH entry, in the feature PathEntry that ADDTOPATH=1 selects: the user's variable in a
--    per-user installation (ALLUSERS empty), the machine's in a per-machine one ("*"). "=-" sets the
--    variable at installation and takes back at removal what it set; ";[~]" puts the folder first,
--    and the removal takes it with the separator after it. (An entry appended with "[~];" loses
--    only itself at the removal under wine, which leaves its separator: the PATH collected ";;".)
--    The folder holds varnel.exe, varnel-flash.exe and varnel-bundle.exe alone, so being first
--    shadows no other program.
CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)
INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('UserPath', '=-PATH', '[INSTALLDIR];[~]', 'UserPath')
INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('MachinePath', '=-*PATH', '[INSTALLDIR];[~]', 'MachinePath')
UPDATE `Component` SET `Condition` = 'NOT ALLUSERS' WHERE `Component` = 'UserPath'
UPDATE `Component` SET `Condition` = 'ALLUSERS' WHERE `Component` = 'MachinePath'
CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)
INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('PathEntry', 1, 'ADDTOPATH = "1"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)
--
-- 3. The registry values of the install record (see varnel.wxs) go to the machine's or the user's
--    registry as the installation does (HKMU, -1), which wixl does not write.
UPDATE `Registry` SET `Root` = -1 WHERE `Component_` = 'InstallRecord'
--    The properties a user may give an elevated installation.
UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;INSTALLDIR;ADDTOPATH' WHERE `Property` = 'SecureCustomProperties'
--
-- 4. The choices of the last installation, for an upgrade and for the removal: its folder
--    (InstallDir) and its PATH entry (AddToPath, written only with the entry) under
--    Software\MAVO\Varnel of the machine (2) or the user (1), read by AppSearch as raw values in
--    the package's own registry view (@LOCATOR_TYPE@: 18 for x64, the 64-bit view, 2 for x86).
--    A property given on the command line wins; an upgrade without it keeps what was chosen, and
--    the removal finds the folder and the entry to take away.
INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('REMEMBEREDMACHINEDIR', 'MachineDirRecord')
INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('REMEMBEREDUSERDIR', 'UserDirRecord')
INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('REMEMBEREDMACHINEPATH', 'MachinePathRecord')
INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('REMEMBEREDUSERPATH', 'UserPathRecord')
INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES ('MachineDirRecord', 2, 'Software\MAVO\Varnel', 'InstallDir', @LOCATOR_TYPE@)
INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES ('UserDirRecord', 1, 'Software\MAVO\Varnel', 'InstallDir', @LOCATOR_TYPE@)
INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES ('MachinePathRecord', 2, 'Software\MAVO\Varnel', 'AddToPath', @LOCATOR_TYPE@)
INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES ('UserPathRecord', 1, 'Software\MAVO\Varnel', 'AddToPath', @LOCATOR_TYPE@)
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)
INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('AppSearch', 50)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RememberedMachineDir', 51, 'INSTALLDIR', '[REMEMBEREDMACHINEDIR]')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RememberedUserDir', 51, 'INSTALLDIR', '[REMEMBEREDUSERDIR]')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RememberedMachinePath', 51, 'ADDTOPATH', '[REMEMBEREDMACHINEPATH]')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RememberedUserPath', 51, 'ADDTOPATH', '[REMEMBEREDUSERPATH]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedMachineDir', 'ALLUSERS AND NOT INSTALLDIR AND REMEMBEREDMACHINEDIR', 940)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedUserDir', 'NOT ALLUSERS AND NOT INSTALLDIR AND REMEMBEREDUSERDIR', 941)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedMachinePath', 'ALLUSERS AND NOT ADDTOPATH AND REMEMBEREDMACHINEPATH', 942)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedUserPath', 'NOT ALLUSERS AND NOT ADDTOPATH AND REMEMBEREDUSERPATH', 943)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedMachineDir', 'ALLUSERS AND NOT INSTALLDIR AND REMEMBEREDMACHINEDIR', 940)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedUserDir', 'NOT ALLUSERS AND NOT INSTALLDIR AND REMEMBEREDUSERDIR', 941)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedMachinePath', 'ALLUSERS AND NOT ADDTOPATH AND REMEMBEREDMACHINEPATH', 942)
INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('RememberedUserPath', 'NOT ALLUSERS AND NOT ADDTOPATH AND REMEMBEREDUSERPATH', 943)
--
-- 5. Apps & features shows where it is installed (ARP's InstallLocation).
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('InstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('InstallLocation', 1001)
--
-- 6. An upgrade installs the new version (its script runs at InstallFinalize) before it removes the
--    old one: what both have (the folder, the PATH entry, the install record: the same components)
--    stays in place rather than going and coming back. The files carry versions (see
--    scripts/lib/windows_msi.sh), so the newer programs replace the older ones.
UPDATE `InstallExecuteSequence` SET `Sequence` = 6700 WHERE `Action` = 'RemoveExistingProducts'
