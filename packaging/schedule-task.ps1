# Registers a daily scheduled task that runs zorvik-feeder.exe from this folder as a service
# account. Run in an elevated PowerShell:
#   .\schedule-task.ps1 -Account 'DOMAIN\svc-zorvik' [-At '03:00']
# The account needs "Log on as a batch job"; its password is asked for once.
param(
  [Parameter(Mandatory = $true)][string]$Account,
  [string]$At = '03:00',
  [string]$TaskName = 'zorvik-feeder'
)
$dir = Split-Path -Parent $MyInvocation.MyCommand.Path
$exe = Join-Path $dir 'zorvik-feeder.exe'
$action = New-ScheduledTaskAction -Execute $exe -Argument "--config=`"$dir\config.ini`"" -WorkingDirectory $dir
$trigger = New-ScheduledTaskTrigger -Daily -At $At
$settings = New-ScheduledTaskSettingsSet -ExecutionTimeLimit (New-TimeSpan -Hours 4) -MultipleInstances IgnoreNew
$credential = Get-Credential -UserName $Account -Message 'Password of the service account'
Register-ScheduledTask -TaskName $TaskName -Action $action -Trigger $trigger -Settings $settings `
  -User $Account -Password $credential.GetNetworkCredential().Password -RunLevel Limited
