// The screens besides the dashboard, loaded together as one module when the first of them is needed.
export { ActivityHistory } from "./activity/ActivityHistory";
export { AnalysisScreen } from "./analysis/AnalysisScreen";
export { GamingScreen } from "./gaming/GamingScreen";
export { RamManager } from "./memory/RamManager";
export { NetworkScreen } from "./network/NetworkScreen";
export { PcOptimizerScreen } from "./optimizer/PcOptimizerScreen";
export { PcScreen } from "./pc/PcScreen";
export { OpenPortsScreen } from "./ports/OpenPortsScreen";
export { ProcessesScreen } from "./processes/ProcessesScreen";
export { SettingsScreen } from "./settings/SettingsScreen";
export { SetupWizard } from "./setup/SetupWizard";
export { TweaksScreen } from "./tweaks/TweaksScreen";
export { UpdateCenter } from "./updates/UpdateCenter";
