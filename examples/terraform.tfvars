environment        = "staging"
log_retention_days = 7 # too short: vidozud_log_analytics_workspace_invalid_retention_in_days
